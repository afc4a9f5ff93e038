# libgcrypt with libgpg-error, as the imported target Gcrypt::Gcrypt: Debian's libgcrypt20-dev,
# and for the Windows build libgcrypt-mingw-w64-dev, whose static archives are taken (every
# Windows program is one self-contained .exe).

find_path(Gcrypt_INCLUDE_DIR gcrypt.h)
if(WIN32)
  find_library(Gcrypt_LIBRARY NAMES libgcrypt.a gcrypt)
  find_library(Gcrypt_GPG_ERROR_LIBRARY NAMES libgpg-error.a gpg-error)
else()
  find_library(Gcrypt_LIBRARY NAMES gcrypt)
  find_library(Gcrypt_GPG_ERROR_LIBRARY NAMES gpg-error)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Gcrypt
  REQUIRED_VARS Gcrypt_LIBRARY Gcrypt_GPG_ERROR_LIBRARY Gcrypt_INCLUDE_DIR)

if(Gcrypt_FOUND AND NOT TARGET Gcrypt::Gcrypt)
  add_library(Gcrypt::GpgError UNKNOWN IMPORTED)
  set_target_properties(Gcrypt::GpgError PROPERTIES IMPORTED_LOCATION "${Gcrypt_GPG_ERROR_LIBRARY}")
  if(WIN32)
    # The static libgpg-error uses Winsock.
    set_target_properties(Gcrypt::GpgError PROPERTIES INTERFACE_LINK_LIBRARIES ws2_32)
  endif()
  add_library(Gcrypt::Gcrypt UNKNOWN IMPORTED)
  set_target_properties(Gcrypt::Gcrypt PROPERTIES
                        IMPORTED_LOCATION "${Gcrypt_LIBRARY}"
                        INTERFACE_INCLUDE_DIRECTORIES "${Gcrypt_INCLUDE_DIR}"
                        INTERFACE_LINK_LIBRARIES Gcrypt::GpgError)
endif()
mark_as_advanced(Gcrypt_INCLUDE_DIR Gcrypt_LIBRARY Gcrypt_GPG_ERROR_LIBRARY)
