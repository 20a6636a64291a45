# Writes a C++ source defining the page-script constants from their .js files.
# -DOUT=<cpp> -DDESKTOP=<js> -DOPENER=<js> -DMEMBERS_ORIGIN=<origin> -DMAKER_HOME=<url>
function(zl_script_literal path var)
  file(READ ${path} text)
  string(REPLACE "@ZL_MEMBERS_ORIGIN@" "${MEMBERS_ORIGIN}" text "${text}")
  string(REPLACE "@ZL_MAKER_HOME_URL@" "${MAKER_HOME}" text "${text}")
  string(FIND "${text}" ")zljs\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} contains the raw-string delimiter")
  endif()
  set(${var} "R\"zljs(${text})zljs\"" PARENT_SCOPE)
endfunction()

zl_script_literal(${DESKTOP} desktop)
zl_script_literal(${OPENER} opener)
file(WRITE ${OUT} "// Generated from the page scripts; do not edit.
#include \"integration/desktop_integration.hpp\"

namespace zl::integration {

const std::string_view DESKTOP_INTEGRATION_SCRIPT = ${desktop};

const std::string_view OPENER_PAGE_SCRIPT = ${opener};

}  // namespace zl::integration
")
