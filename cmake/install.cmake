# What `cmake --install <build> [--prefix DIR]` puts in place, in the
# GNUInstallDirs layout:
#
#   include/                      vekman.h, vetra.h
#   lib/                          the shared libraries, versioned (libvekman.so.1 ...);
#                                 on Windows their import libraries (vekman.dll.a) and
#                                 .def files, with a note on Visual C++ import libraries
#   lib/cmake/<library>/          package files: find_package(vekman CONFIG) gives
#                                 zef::vekman and zef::vekman_testmode,
#                                 find_package(vetra CONFIG) zef::vetra and zef::vetra_testmode
#   lib/pkgconfig/                vekman.pc, vekman_testmode.pc, vetra.pc, vetra_testmode.pc
#   bin/                          the DLLs (Windows); cabinet-sim, operator-service,
#                                 jvs-board (Linux); the tools ZEFJOYCFG, vetra_launcher,
#                                 haltscreen
#   lib/zef-cabinet-sim/          the game module and string library the simulator
#                                 runs against (see below)
#
# Every installed file finds the others relative to itself (the package files
# from their own folder, the .pc files from ${pcfiledir}, the programs and
# libvetra through $ORIGIN), so the tree can be moved or packed as it is.
# Test programs, benchmarks, static libraries and the simulators' own
# libraries are not installed.
include(CMakePackageConfigHelpers)

set(_zef_libraries vekman vekman_testmode)
if(TARGET vetra)
  list(APPEND _zef_libraries vetra vetra_testmode)
endif()

# Versioned shared libraries: libvekman.so.1.0.0 with the SONAME
# libvekman.so.1 (the major version changes when the ABI does).  Windows
# DLLs keep their plain names (vekman.dll); the version goes into their
# image header.  The public headers reach users from the source tree while
# building and from include/ once installed.
foreach(_lib IN LISTS _zef_libraries)
  set_target_properties(${_lib} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    INTERFACE_INCLUDE_DIRECTORIES "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>")
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/include/vekman.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET vetra)
  install(FILES ${PROJECT_SOURCE_DIR}/include/vetra.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

# zef_install_package(NAME TARGETS...): the libraries, their export set and
# the package's config and version files under lib/cmake/NAME.
function(zef_install_package name)
  install(TARGETS ${ARGN} EXPORT ${name}Targets
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set(_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  install(EXPORT ${name}Targets NAMESPACE zef:: DESTINATION ${_dir})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/install/${name}Config.cmake.in
                                ${CMAKE_CURRENT_BINARY_DIR}/package/${name}Config.cmake
                                INSTALL_DESTINATION ${_dir})
  # The ABI changes only with the major version.
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/package/${name}ConfigVersion.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/${name}Config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/package/${name}ConfigVersion.cmake
          DESTINATION ${_dir})
endfunction()

# zef_install_pkgconfig(NAME DESCRIPTION CFLAGS REQUIRES): NAME.pc, which
# finds the prefix from its own place (${pcfiledir}).
function(zef_install_pkgconfig name description cflags requires)
  set(ZEF_PC_NAME ${name})
  set(ZEF_PC_DESCRIPTION "${description}")
  set(ZEF_PC_CFLAGS "${cflags}")
  set(ZEF_PC_REQUIRES_PRIVATE "${requires}")
  set(_pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    # An absolute libdir is a choice of the installer's: keep it as given.
    set(ZEF_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    # ${pcfiledir}, then one ".." for every folder between the prefix and it.
    set(ZEF_PC_PREFIX "\${pcfiledir}")
    string(REPLACE "/" ";" _parts "${_pcdir}")
    foreach(_p IN LISTS _parts)
      if(NOT _p STREQUAL "")
        string(APPEND ZEF_PC_PREFIX "/..")
      endif()
    endforeach()
  endif()
  set(ZEF_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(ZEF_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(ZEF_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
  endif()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(ZEF_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/install/library.pc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/package/${name}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/${name}.pc DESTINATION ${_pcdir})
endfunction()

zef_install_package(vekman vekman vekman_testmode)
zef_install_pkgconfig(vekman "ZEF cabinet I/O library: JVS bus, inputs, outputs, card reader" "" "")
zef_install_pkgconfig(vekman_testmode "ZEF cabinet I/O library, test-mode variant"
                      "-DVEKMAN_TESTMODE" "")
if(TARGET vetra)
  zef_install_package(vetra vetra vetra_testmode)
  # libvetra imports libvekman: a static link would need it named too.
  zef_install_pkgconfig(vetra "ZEF cabinet service library: attestation, news, lobby, card road" "" "vekman")
  zef_install_pkgconfig(vetra_testmode "ZEF cabinet service library, test-mode build (attestation and news)"
                        "" "")
  if(NOT WIN32)
    # libvetra.so.1 finds libvekman.so.1 beside itself wherever the tree lies.
    set_target_properties(vetra PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endif()

if(WIN32)
  # The module-definition files the DLLs' exports were made from, beside
  # their import libraries, with a note on making a Visual C++ import
  # library from them.
  foreach(_lib IN LISTS _zef_libraries)
    get_target_property(_bin ${_lib} BINARY_DIR)
    install(FILES ${_bin}/${_lib}.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endforeach()
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(ZEF_LIB_MACHINE x64)
  else()
    set(ZEF_LIB_MACHINE x86)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/install/VISUAL-CPP.txt.in
                 ${CMAKE_CURRENT_BINARY_DIR}/package/VISUAL-CPP.txt @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/VISUAL-CPP.txt DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# The cabinet tools a technician or the cabinet's start-up runs, on every
# OS: the stick calibration (which finds libvekman through its RPATH, the
# DLL beside it on Windows), the launcher of the boot script and the error
# screen.
install(TARGETS ZEFJOYCFG vetra_launcher haltscreen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The console hook library a technician brings into the game process:
# lib/libprowl.so, or bin/prowl.dll on Windows, with no headers or package
# files, since nothing links it (nor its import library: it exports
# nothing).
if(TARGET prowl)
  install(TARGETS prowl
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} EXCLUDE_FROM_ALL)
endif()

# The programs a user runs (Linux only: they need the simulated service or a
# pseudo-terminal).
if(TARGET cabinet-sim)
  install(TARGETS cabinet-sim operator-service jvs-board RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # cabinet-sim plays the game as well as the cabinet, so it loads the game
  # module and the engine's libraries the service library imports
  # (libgamecab.so, libplatstr.so, libdedicated.so): here the stand-ins.  They go into a
  # folder of the simulator's own, which neither the loader nor the package
  # files know, so a game never picks them up in place of its own.
  set(ZEF_SIM_LIBDIR ${CMAKE_INSTALL_LIBDIR}/zef-cabinet-sim)
  install(TARGETS gamecab platstr dedicated LIBRARY DESTINATION ${ZEF_SIM_LIBDIR})
  if(IS_ABSOLUTE "${ZEF_SIM_LIBDIR}")
    set(_rel "${ZEF_SIM_LIBDIR}")
  elseif(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set(_rel "${CMAKE_INSTALL_PREFIX}/${ZEF_SIM_LIBDIR}")
  else()
    file(RELATIVE_PATH _rel /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${ZEF_SIM_LIBDIR})
    set(_rel "$ORIGIN/${_rel}")
  endif()
  set_target_properties(cabinet-sim PROPERTIES INSTALL_RPATH "${_rel}")
endif()
