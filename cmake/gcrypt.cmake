# libgcrypt, for the seals' SHA-256 and Ed25519: Debian's libgcrypt20-dev on Linux,
# libgcrypt-mingw-w64-dev for the Windows build (linked statically there, with libgpg-error,
# so that tallyset.exe runs on its own). Defines the target kit_gcrypt.
if(WIN32)
  find_library(KIT_GCRYPT_LIBRARY NAMES libgcrypt.a gcrypt)
  find_library(KIT_GPG_ERROR_LIBRARY NAMES libgpg-error.a gpg-error)
else()
  find_library(KIT_GCRYPT_LIBRARY NAMES gcrypt)
  find_library(KIT_GPG_ERROR_LIBRARY NAMES gpg-error)
endif()
find_path(KIT_GCRYPT_INCLUDE_DIR gcrypt.h)
if(NOT KIT_GCRYPT_LIBRARY OR NOT KIT_GPG_ERROR_LIBRARY OR NOT KIT_GCRYPT_INCLUDE_DIR)
  message(FATAL_ERROR
    "libgcrypt was not found: tallyset seal and verify hash and sign with it. Install "
    "libgcrypt20-dev (Debian), or libgcrypt-mingw-w64-dev for the Windows build "
    "(found: library '${KIT_GCRYPT_LIBRARY}', gpg-error '${KIT_GPG_ERROR_LIBRARY}', "
    "header '${KIT_GCRYPT_INCLUDE_DIR}').")
endif()
add_library(kit_gcrypt INTERFACE)
target_include_directories(kit_gcrypt SYSTEM INTERFACE ${KIT_GCRYPT_INCLUDE_DIR})
target_link_libraries(kit_gcrypt INTERFACE ${KIT_GCRYPT_LIBRARY} ${KIT_GPG_ERROR_LIBRARY})
if(WIN32)
  target_link_libraries(kit_gcrypt INTERFACE ws2_32)
endif()
