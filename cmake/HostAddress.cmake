# host_address_problem(TEXT OUT): sets OUT to why TEXT cannot be a gateway or server address, or
# to "" when it can. The same rule and texts as net::HostAddressProblem (platform/net/net.h):
# four numbers 0-255 joined by dots, without leading zeros, neither 0.0.0.0 nor
# 255.255.255.255.
function(host_address_problem text out)
  set(part "(0|[1-9][0-9]?[0-9]?)")
  if(NOT text MATCHES "^${part}\\.${part}\\.${part}\\.${part}$")
    set(${out} "is not a dotted IPv4 address (four numbers 0-255 joined by dots, such as 127.0.0.1)" PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "." ";" numbers "${text}")
  foreach(number IN LISTS numbers)
    if(number GREATER 255)
      set(${out} "has a number above 255" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  if(text STREQUAL "0.0.0.0")
    set(${out} "is 0.0.0.0, which names no host" PARENT_SCOPE)
  elseif(text STREQUAL "255.255.255.255")
    set(${out} "is 255.255.255.255, the broadcast address" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Run as a script (cmake -DADDRESS=TEXT -P HostAddress.cmake) it prints the problem, if any.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  host_address_problem("${ADDRESS}" problem)
  message("${problem}")
endif()
