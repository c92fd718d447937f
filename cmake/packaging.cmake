# Release packages, made by CPack from what cmake/install.cmake installs:
#
#   Linux:    zef-cabinet-<version>-Linux-<arch>.tar.gz, an archive of the
#             whole install tree (unpack it anywhere), and one .deb per
#             install component, installing into /usr, with the Debian
#             packages its binaries need at run time and its siblings as
#             its dependencies:
#               libzef-vekman1_<version>_<arch>.deb        the I/O libraries
#               libzef-vetra1_<version>_<arch>.deb         the service libraries
#               libzef-dev_<version>_<arch>.deb            headers, .so links, CMake and pkg-config files
#               libzef-game-standins_<version>_<arch>.deb  the stand-ins of the game's libraries
#               zef-cabinet-tools_<version>_<arch>.deb     ZEFJOYCFG, vetra_launcher, haltscreen, libprowl.so
#               zef-cabinet-sim_<version>_<arch>.deb       cabinet-sim, operator-service, jvs-board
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
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack's DEB generator would put it
# before every package's own synopsis (zef_deb_component below).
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
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # One .deb per component; the archive keeps the whole tree.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  # A component's dependencies on its siblings become Depends on exactly
  # this version of theirs.
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

  # zef_deb_component(COMPONENT SECTION DEPENDS SUMMARY DESCRIPTION):
  # the package of COMPONENT (named in cmake/install.cmake), its section,
  # the sibling components it needs (a list) and its description (Debian's
  # synopsis line, then the long text).
  function(zef_deb_component component section depends summary description)
    string(TOUPPER ${component} _c)
    set(CPACK_DEBIAN_${_c}_PACKAGE_NAME ${ZEF_PACKAGE_${component}} PARENT_SCOPE)
    set(CPACK_DEBIAN_${_c}_PACKAGE_SECTION ${section} PARENT_SCOPE)
    set(CPACK_COMPONENT_${_c}_DEPENDS ${depends} PARENT_SCOPE)
    set(CPACK_DEBIAN_${_c}_DESCRIPTION "${summary}\n${description}" PARENT_SCOPE)
    # They take over the files of the single package zef-cabinet that
    # earlier releases made.
    set(CPACK_DEBIAN_${_c}_PACKAGE_BREAKS zef-cabinet PARENT_SCOPE)
    set(CPACK_DEBIAN_${_c}_PACKAGE_REPLACES zef-cabinet PARENT_SCOPE)
  endfunction()
  zef_deb_component(vekman_runtime libs "" "ZEF cabinet I/O library"
    "The cabinet I/O library vekman and its test-mode variant vekman_testmode\n(libvekman.so.1, libvekman_testmode.so.1): master of the cabinet's JVS\nbus, switches, sticks, coins, lamps and the motorised card reader.")
  zef_deb_component(vetra_runtime libs "vekman_runtime" "ZEF cabinet service library"
    "The service library vetra and its test-mode build vetra_testmode\n(libvetra.so.1, libvetra_testmode.so.1): attestation, news, lobby\nrequests, the card road, income reports, matching and the mission LAN.\nlibvetra imports the game module and the engine's libraries, which the\ngame ships (or libzef-game-standins, for development without the game).")
  # libvetra imports the game's own libraries: the game brings them, so
  # the stand-ins are only suggested.
  set(CPACK_DEBIAN_VETRA_RUNTIME_PACKAGE_SUGGESTS ${ZEF_PACKAGE_game_standins})
  zef_deb_component(dev libdevel "vekman_runtime;vetra_runtime" "ZEF cabinet libraries - development files"
    "The C headers vekman.h and vetra.h, the .so links, the CMake package\nfiles (find_package(vekman), find_package(vetra): zef::vekman,\nzef::vetra ...) and the pkg-config files of the cabinet I/O library and\nthe service library.")
  set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS ${ZEF_PACKAGE_game_standins})
  zef_deb_component(game_standins libdevel "" "ZEF cabinet libraries - stand-ins of the game's libraries"
    "Stand-ins of the game module (libgamecab.so), the engine's string\nlibrary (libplatstr.so) and its dedicated server library\n(libdedicated.so) that libvetra imports, in a folder of their own that\nthe loader does not search, with their CMake package\n(find_package(zef_game_standins): zef::game_standins) and pkg-config file\n(zef-game-standins), for building and running programs against libvetra\nwithout the game.  A game ships its own.")
  zef_deb_component(tools misc "vekman_runtime" "ZEF cabinet tools"
    "The cabinet's tools: ZEFJOYCFG (stick calibration), vetra_launcher\n(starts the boot script), haltscreen (the fault screen, then a restart)\nand the console hook library libprowl.so.")
  zef_deb_component(sim devel "game_standins" "ZEF cabinet simulators"
    "cabinet-sim, a whole cabinet simulated end to end (the I/O library\nagainst a simulated JVS bus, the service library against a simulated\noperator service), operator-service, the simulated operator service on\nits own, and jvs-board, a simulated JVS board behind a pseudo-terminal.")

  # The run-time dependencies, read from the binaries by dpkg-shlibdeps.
  # Each component is packed from a folder of its own, so the libraries a
  # binary imports from a sibling package (libvekman, the stand-ins) are
  # looked up in the build's own folders; the sibling is a Depends of the
  # component above.  The runtime packages declare their libraries (shlibs)
  # for the packages built against them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  get_target_property(_vekman_dir vekman BINARY_DIR)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${_vekman_dir}")
  if(TARGET gamecab)
    get_target_property(_game_dir gamecab BINARY_DIR)
    list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${_game_dir}")
  endif()
endif()

include(CPack)
