# Release packages, made by CPack from what cmake/install.cmake installs:
#
#   Linux:    zef-cabinet-<version>-Linux-<arch>.tar.gz, an archive of the
#             install tree (unpack it anywhere), and zef-cabinet_<version>_<arch>.deb,
#             installing into /usr with the Debian packages the libraries
#             and programs need at run time as its dependencies;
#   Windows:  zef-cabinet-<version>-win64.zip / -win32.zip, the SDK folder:
#             bin/ (DLLs), lib/ (import libraries, .def files, a note for
#             Visual C++, package files), include/.
#
#   cpack --config <build>/CPackConfig.cmake -B <output folder>
#
# Binaries are stripped: the debug information would carry the build
# machine's paths.
set(CPACK_PACKAGE_NAME zef-cabinet)
set(CPACK_PACKAGE_VENDOR "ZEF cabinet support software")
set(CPACK_PACKAGE_CONTACT "ZEF cabinet support software <zef-cabinet@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "ZEF cabinet libraries (vekman, vetra) with headers and package files, and the cabinet simulator")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_SYSTEM_NAME "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "ZEF cabinet libraries (vekman, vetra) and the cabinet simulator\n"
    "The cabinet I/O library vekman and the service library vetra as versioned\n"
    "shared libraries, their C headers, CMake package files and pkg-config\n"
    "files, and the cabinet simulator (cabinet-sim, operator-service,\n"
    "jvs-board).")
  # The run-time dependencies, read from the binaries by dpkg-shlibdeps.
  # The simulator's own game module lies in a folder of the package's own
  # (lib/zef-cabinet-sim), where dpkg-shlibdeps is told to look.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
        "${CMAKE_INSTALL_LIBDIR}/zef-cabinet-sim;${CMAKE_INSTALL_LIBDIR}")
  endif()
endif()

include(CPack)
