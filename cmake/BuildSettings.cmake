# The launcher's built-in configuration. Nothing of it is read at run time: the values are
# compiled into the program and into the embedded page.
set(TARNOVEK_SERVER_BASE "https://tarnovek.com" CACHE STRING
    "Base address of the game's web server (scheme and host, no trailing slash)")
set(TARNOVEK_COMMUNITY_LINK "https://discord.gg/tarnovek" CACHE STRING
    "Community invite link of the link row")
set(TARNOVEK_LAUNCHER_KEY "Tq7vR2mKx9pL4s-Wd8Zf3NbH" CACHE STRING
    "Key passed to the game as -launcherKey= (24 printable ASCII characters, no space)")
set(TARNOVEK_PUBLISHER_KEY "RWQzmEuMnAq2NhOW0GBB4CwhJGnehuv1Dch2zuvxm+ic1fZeZaBDa08t" CACHE STRING
    "The publisher's minisign public key (base64): signs the release manifest, and on POSIX game and installer")
set(TARNOVEK_PUBLISHER_KEYS "" CACHE STRING
    "One to three minisign public keys the launcher trusts at once, separated by blanks, the key in use first (a studio builds its next key in before it signs with it); empty: TARNOVEK_PUBLISHER_KEY alone")
set(TARNOVEK_PUBLISHER_NAME "tarnovek" CACHE STRING
    "Windows: the Authenticode signer name expected of the game and the installer")
option(TARNOVEK_REQUIRE_SIGNED_CLIENT
       "Refuse a client release that comes without a signed release manifest" OFF)
set(TARNOVEK_RANGE_CONNECTIONS 4 CACHE STRING
    "Connections the install by byte ranges fetches with at once (1 to 8)")
set(TARNOVEK_APP_ID "com.tarnovek.launcher" CACHE STRING
    "Application identifier (names the web view's data folder)")
set(TARNOVEK_LAUNCHER_VERSION "" CACHE STRING
    "The launcher's version, one to four numbers (1.4.2); empty: the project's version")
# The empty setting stands for the project's version, so that raising the version in
# CMakeLists.txt reaches every build folder; a normal variable of the same name shadows it.
if(TARNOVEK_LAUNCHER_VERSION STREQUAL "")
  set(TARNOVEK_LAUNCHER_VERSION "${PROJECT_VERSION}")
endif()
if(NOT TARNOVEK_LAUNCHER_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
  message(FATAL_ERROR "TARNOVEK_LAUNCHER_VERSION must be one to four numbers separated by dots, "
                      "not \"${TARNOVEK_LAUNCHER_VERSION}\"")
endif()
# Windows' version records hold each number in 16 bits.
string(REPLACE "." ";" _version_numbers "${TARNOVEK_LAUNCHER_VERSION}")
foreach(_number IN LISTS _version_numbers)
  if(_number GREATER 65535)
    message(FATAL_ERROR "TARNOVEK_LAUNCHER_VERSION: ${_number} is more than 65535, the most a "
                        "number of a Windows version record holds")
  endif()
endforeach()

string(LENGTH "${TARNOVEK_LAUNCHER_KEY}" _key_length)
if(NOT _key_length EQUAL 24 OR TARNOVEK_LAUNCHER_KEY MATCHES "[ \t]")
  message(FATAL_ERROR "TARNOVEK_LAUNCHER_KEY must be 24 printable ASCII characters without space")
endif()
# The publisher keys: each the base64 line of a minisign .pub file. TARNOVEK_PUBLISHER_KEY stays
# the single-key setting (and names the key in use); with a list it must be one of the list.
if(TARNOVEK_PUBLISHER_KEYS STREQUAL "")
  set(_publisher_keys "${TARNOVEK_PUBLISHER_KEY}")
else()
  string(REGEX REPLACE "[ \t]+" ";" _publisher_keys "${TARNOVEK_PUBLISHER_KEYS}")
  list(REMOVE_ITEM _publisher_keys "")
  if(NOT TARNOVEK_PUBLISHER_KEY IN_LIST _publisher_keys)
    message(FATAL_ERROR "TARNOVEK_PUBLISHER_KEY must be one of TARNOVEK_PUBLISHER_KEYS "
                        "(or set TARNOVEK_PUBLISHER_KEYS to \"\" to trust the one key alone)")
  endif()
endif()
list(LENGTH _publisher_keys _publisher_key_count)
list(REMOVE_DUPLICATES _publisher_keys)
list(LENGTH _publisher_keys _distinct_key_count)
if(_publisher_key_count LESS 1 OR _publisher_key_count GREATER 3
   OR NOT _distinct_key_count EQUAL _publisher_key_count)
  message(FATAL_ERROR "TARNOVEK_PUBLISHER_KEYS must list one to three different keys")
endif()
foreach(_key IN LISTS _publisher_keys)
  if(NOT _key MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "\"${_key}\" is not a minisign public key (the base64 line of its .pub file)")
  endif()
endforeach()
# The launcher's text of the list: the keys separated by one blank.
list(JOIN _publisher_keys " " TARNOVEK_PUBLISHER_KEYS_TEXT)

if(TARNOVEK_SERVER_BASE MATCHES "/$")
  message(FATAL_ERROR "TARNOVEK_SERVER_BASE must not end with a slash")
endif()

if(NOT TARNOVEK_RANGE_CONNECTIONS MATCHES "^[1-8]$")
  message(FATAL_ERROR "TARNOVEK_RANGE_CONNECTIONS must be a number from 1 to 8, "
                      "not \"${TARNOVEK_RANGE_CONNECTIONS}\"")
endif()

if(TARNOVEK_REQUIRE_SIGNED_CLIENT)
  set(TARNOVEK_REQUIRE_SIGNED_CLIENT_VALUE true)
else()
  set(TARNOVEK_REQUIRE_SIGNED_CLIENT_VALUE false)
endif()

set(TARNOVEK_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/src/shell/launcher_config.h.in"
               "${TARNOVEK_GENERATED_DIR}/launcher_config.h" @ONLY)
