# The members' web service origin: the integration script's `LH` and the proxy's allowed
# prefix (origin + "/") are this one setting. Included by the proxy and integration areas.
set(ZL_MEMBERS_ORIGIN "https://members.example" CACHE STRING "https origin of the members' web service, no trailing /")
set(ZL_MAKER_HOME_URL "https://orvelle.example" CACHE STRING "https origin of the maker's home page")
foreach(v ZL_MEMBERS_ORIGIN ZL_MAKER_HOME_URL)
  if(NOT ${v} MATCHES "^https://[^/?#@'\\\\ ]+$")
    message(FATAL_ERROR "${v} must be an https origin without path or trailing /: '${${v}}'")
  endif()
endforeach()
