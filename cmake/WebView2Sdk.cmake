# The WebView2 SDK for the Windows launcher: restored from the package registry by `dotnet
# restore` of cmake/webview2-sdk/webview2-sdk.csproj (the one place that pins its version)
# into <build>/webview2-sdk, once per build tree. Gives:
#   WebView2::sdk   the SDK's headers (as system headers) with our mingw-w64 shims, and the
#                   x64 loader's import library; WebView2Loader.dll has to sit beside every
#                   program that links it (tarnovek_copy_webview2_loader).
#   TARNOVEK_WEBVIEW2_LOADER_DLL  the loader DLL itself; TARNOVEK_WEBVIEW2_INCLUDE_DIR its headers.
# A folder that already holds the package may be named with -DTARNOVEK_WEBVIEW2_PACKAGES=...
set(_wv2_project "${CMAKE_CURRENT_LIST_DIR}/webview2-sdk/webview2-sdk.csproj")
file(READ "${_wv2_project}" _wv2_text)
string(REGEX MATCH "Include=\"Microsoft.Web.WebView2\" Version=\"\\[([0-9.]+)\\]\"" _wv2_match
       "${_wv2_text}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "cannot read the WebView2 SDK version from ${_wv2_project}")
endif()
set(TARNOVEK_WEBVIEW2_VERSION "${CMAKE_MATCH_1}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_wv2_project}")

set(TARNOVEK_WEBVIEW2_PACKAGES "${CMAKE_BINARY_DIR}/webview2-sdk/packages"
    CACHE PATH "NuGet packages folder that holds (or receives) Microsoft.Web.WebView2")
set(_wv2_root "${TARNOVEK_WEBVIEW2_PACKAGES}/microsoft.web.webview2/${TARNOVEK_WEBVIEW2_VERSION}")
set(_wv2_native "${_wv2_root}/build/native")

if(NOT EXISTS "${_wv2_native}/include/WebView2.h" OR NOT EXISTS "${_wv2_native}/x64/WebView2Loader.dll")
  find_program(TARNOVEK_DOTNET dotnet)
  if(NOT TARNOVEK_DOTNET)
    message(FATAL_ERROR
      "The Windows launcher needs the WebView2 SDK ${TARNOVEK_WEBVIEW2_VERSION}, which is "
      "restored with the .NET SDK's client, but `dotnet` was not found. Install the .NET SDK, "
      "or point TARNOVEK_WEBVIEW2_PACKAGES at a packages folder that holds the package.")
  endif()
  set(_wv2_work "${CMAKE_BINARY_DIR}/webview2-sdk")
  file(MAKE_DIRECTORY "${_wv2_work}")
  configure_file("${_wv2_project}" "${_wv2_work}/webview2-sdk.csproj" COPYONLY)
  message(STATUS "Restoring the WebView2 SDK ${TARNOVEK_WEBVIEW2_VERSION} with dotnet")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
            "${TARNOVEK_DOTNET}" restore "${_wv2_work}/webview2-sdk.csproj"
            --packages "${TARNOVEK_WEBVIEW2_PACKAGES}" --nologo
    WORKING_DIRECTORY "${_wv2_work}"
    RESULT_VARIABLE _wv2_result
    OUTPUT_VARIABLE _wv2_output
    ERROR_VARIABLE _wv2_output)
  if(NOT _wv2_result EQUAL 0 OR NOT EXISTS "${_wv2_native}/include/WebView2.h")
    message(FATAL_ERROR
      "Could not restore the WebView2 SDK ${TARNOVEK_WEBVIEW2_VERSION} (package "
      "Microsoft.Web.WebView2) with `dotnet restore`:\n${_wv2_output}")
  endif()
endif()

set(TARNOVEK_WEBVIEW2_LOADER_DLL "${_wv2_native}/x64/WebView2Loader.dll")
set(TARNOVEK_WEBVIEW2_INCLUDE_DIR "${_wv2_native}/include")
# The runtime version the SDK was made for: the shell's environment options ask for at least
# this one, as the SDK's own options class does.
file(STRINGS "${_wv2_native}/include/WebView2EnvironmentOptions.h" _wv2_target
     REGEX "define CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
string(REGEX MATCH "L\"([0-9.]+)\"" _wv2_target "${_wv2_target}")
set(TARNOVEK_WEBVIEW2_TARGET_VERSION "${CMAKE_MATCH_1}")
add_library(tarnovek_webview2_sdk INTERFACE)
# System headers: the SDK's generated header is not ours to keep free of warnings.
target_include_directories(tarnovek_webview2_sdk SYSTEM INTERFACE
  "${CMAKE_CURRENT_LIST_DIR}/mingw-shims" "${_wv2_native}/include")
# mingw's linker reads the SDK's import library as it is.
target_link_libraries(tarnovek_webview2_sdk INTERFACE "${_wv2_native}/x64/WebView2Loader.dll.lib")
add_library(WebView2::sdk ALIAS tarnovek_webview2_sdk)

# Copies the loader beside `target`'s executable after each link.
function(tarnovek_copy_webview2_loader target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${TARNOVEK_WEBVIEW2_LOADER_DLL}"
            "$<TARGET_FILE_DIR:${target}>/WebView2Loader.dll"
    VERBATIM)
endfunction()
