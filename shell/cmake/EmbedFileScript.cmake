file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n#include <cstdint>\n#include <span>\nnamespace ${NS} {\nnamespace { const std::uint8_t kData[] = {\n${bytes}\n}; }\nstd::span<const std::uint8_t> ${FN}() { return {kData, sizeof kData}; }\n}\n")
