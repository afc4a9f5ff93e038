# nlohmann-json for the Windows build: the header-only library that Debian installs for the
# host (nlohmann-json3-dev). Only its own folder is put on the include path, never the host's
# /usr/include, so no other host header can shadow the mingw ones.

find_path(nlohmann_json_HOST_INCLUDE_DIR nlohmann/json.hpp
          PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)

if(nlohmann_json_HOST_INCLUDE_DIR)
  # The version macros live in json.hpp in older releases, in detail/abi_macros.hpp in newer ones.
  set(_nlohmann_json_version_lines)
  foreach(_file nlohmann/json.hpp nlohmann/detail/abi_macros.hpp)
    if(EXISTS "${nlohmann_json_HOST_INCLUDE_DIR}/${_file}")
      file(STRINGS "${nlohmann_json_HOST_INCLUDE_DIR}/${_file}" _lines
           REGEX "#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+")
      list(APPEND _nlohmann_json_version_lines ${_lines})
    endif()
  endforeach()
  foreach(_part MAJOR MINOR PATCH)
    string(REGEX REPLACE ".*NLOHMANN_JSON_VERSION_${_part} +([0-9]+).*" "\\1" _nlohmann_json_${_part}
           "${_nlohmann_json_version_lines}")
  endforeach()
  set(nlohmann_json_VERSION
      "${_nlohmann_json_MAJOR}.${_nlohmann_json_MINOR}.${_nlohmann_json_PATCH}")
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(nlohmann_json
  REQUIRED_VARS nlohmann_json_HOST_INCLUDE_DIR
  VERSION_VAR nlohmann_json_VERSION)

if(nlohmann_json_FOUND AND NOT TARGET nlohmann_json::nlohmann_json)
  # A folder of our own that holds only a link to the library's headers.
  set(_nlohmann_json_shim "${CMAKE_BINARY_DIR}/host-headers")
  file(MAKE_DIRECTORY "${_nlohmann_json_shim}")
  if(NOT EXISTS "${_nlohmann_json_shim}/nlohmann")
    file(CREATE_LINK "${nlohmann_json_HOST_INCLUDE_DIR}/nlohmann" "${_nlohmann_json_shim}/nlohmann"
         SYMBOLIC)
  endif()
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES "${_nlohmann_json_shim}")
endif()
