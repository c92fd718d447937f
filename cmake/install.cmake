# What `cmake --install <build> [--prefix DIR]` puts in place, in the
# GNUInstallDirs layout (LIBDIR: lib/x86_64-linux-gnu on Debian, lib/ on
# Windows; cmake/libdir.cmake):
#
#   include/                      vekman.h, vetra.h
#   LIBDIR/                       the shared libraries, versioned (libvekman.so.1 ...);
#                                 on Windows their import libraries (vekman.dll.a) and
#                                 .def files, with a note on Visual C++ import libraries
#   LIBDIR/cmake/<library>/       package files: find_package(vekman CONFIG) gives
#                                 zef::vekman and zef::vekman_testmode,
#                                 find_package(vetra CONFIG) zef::vetra and zef::vetra_testmode
#   LIBDIR/pkgconfig/             vekman.pc, vekman_testmode.pc, vetra.pc, vetra_testmode.pc
#   LIBDIR/zef-game-standins/     Linux: the stand-ins of the game module and the engine's
#                                 libraries libvetra imports, with their own package
#                                 files (find_package(zef_game_standins CONFIG):
#                                 zef::game_standins; zef-game-standins.pc), for
#                                 building and running against libvetra without the
#                                 game; cabinet-sim runs with them
#   bin/                          the DLLs (Windows); cabinet-sim, operator-service,
#                                 jvs-board (Linux); the tools ZEFJOYCFG, vetra_launcher,
#                                 haltscreen
#   share/doc/<package>/          Linux: README, changelog and copyright of each Debian
#                                 package (below)
#
# Every install rule names the component it belongs to; each component is
# one Debian package (cmake/packaging.cmake), and the archives hold them
# all:
#
#   vekman_runtime   libzef-vekman1          libvekman.so.1, libvekman_testmode.so.1
#   vetra_runtime    libzef-vetra1           libvetra.so.1, libvetra_testmode.so.1
#   dev              libzef-dev              headers, .so links (import libraries
#                                            on Windows), CMake and pkg-config files
#   game_standins    libzef-game-standins    the stand-ins and their package files
#   tools            zef-cabinet-tools       ZEFJOYCFG, vetra_launcher, haltscreen, libprowl.so
#   sim              zef-cabinet-sim         cabinet-sim, operator-service, jvs-board
#
# An install rule without a component lands in a package of its own
# (zef-cabinet-unspecified), which scripts/install-check.sh refuses.
#
# Every installed file finds the others relative to itself (the package files
# from their own folder, the .pc files from ${pcfiledir}, the programs and
# libvetra through $ORIGIN), so the tree can be moved or packed as it is.
# Test programs, benchmarks, static libraries and the simulators' own
# libraries are not installed.
include(CMakePackageConfigHelpers)

# The Debian package of each component (cmake/packaging.cmake names them
# the same; the runtime packages carry the SONAME's major version).
set(ZEF_PACKAGE_vekman_runtime libzef-vekman${PROJECT_VERSION_MAJOR})
set(ZEF_PACKAGE_vetra_runtime libzef-vetra${PROJECT_VERSION_MAJOR})
set(ZEF_PACKAGE_dev libzef-dev)
set(ZEF_PACKAGE_game_standins libzef-game-standins)
set(ZEF_PACKAGE_tools zef-cabinet-tools)
set(ZEF_PACKAGE_sim zef-cabinet-sim)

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

install(FILES ${PROJECT_SOURCE_DIR}/include/vekman.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
if(TARGET vetra)
  install(FILES ${PROJECT_SOURCE_DIR}/include/vetra.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
endif()

# zef_install_package(NAME COMPONENT TARGETS...): the libraries (their
# shared objects or DLLs in COMPONENT, the .so links and import libraries
# in dev), their export set and the package's config and version files
# under LIBDIR/cmake/NAME (dev, or FILES_COMPONENT: a package that keeps
# its package files with its libraries).  LIBDIR: another folder for the
# shared objects than the library folder.
function(zef_install_package name component)
  cmake_parse_arguments(PARSE_ARGV 2 _arg "" "FILES_COMPONENT;LIBDIR" "TARGETS")
  set(_files_component dev)
  if(_arg_FILES_COMPONENT)
    set(_files_component ${_arg_FILES_COMPONENT})
  endif()
  set(_libdir ${CMAKE_INSTALL_LIBDIR})
  if(_arg_LIBDIR)
    set(_libdir ${_arg_LIBDIR})
  endif()
  install(TARGETS ${_arg_TARGETS} EXPORT ${name}Targets
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component}
          LIBRARY DESTINATION ${_libdir} COMPONENT ${component} NAMELINK_COMPONENT ${_files_component}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${_files_component}
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set(_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  install(EXPORT ${name}Targets NAMESPACE zef:: DESTINATION ${_dir} COMPONENT ${_files_component})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/install/${name}Config.cmake.in
                                ${CMAKE_CURRENT_BINARY_DIR}/package/${name}Config.cmake
                                INSTALL_DESTINATION ${_dir})
  # The ABI changes only with the major version.
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/package/${name}ConfigVersion.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/${name}Config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/package/${name}ConfigVersion.cmake
          DESTINATION ${_dir} COMPONENT ${_files_component})
endfunction()

# zef_pc_path(OUT PATH): PATH (relative to the prefix, or absolute) as a .pc
# file under LIBDIR/pkgconfig writes it: ${prefix}/PATH, where prefix is
# found from the file's own place (${pcfiledir}, then one ".." for every
# folder between the prefix and it); an absolute PATH is the installer's
# choice and stays as given.
function(zef_pc_path out path)
  if(IS_ABSOLUTE "${path}")
    set(${out} "${path}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${path}" PARENT_SCOPE)
  endif()
endfunction()
set(_pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ZEF_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  set(ZEF_PC_PREFIX "\${pcfiledir}")
  string(REPLACE "/" ";" _parts "${_pcdir}")
  foreach(_p IN LISTS _parts)
    if(NOT _p STREQUAL "")
      string(APPEND ZEF_PC_PREFIX "/..")
    endif()
  endforeach()
endif()
zef_pc_path(ZEF_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")

# zef_install_pkgconfig(NAME DESCRIPTION CFLAGS REQUIRES): NAME.pc (dev).
function(zef_install_pkgconfig name description cflags requires)
  set(ZEF_PC_NAME ${name})
  set(ZEF_PC_DESCRIPTION "${description}")
  set(ZEF_PC_CFLAGS "${cflags}")
  set(ZEF_PC_REQUIRES_PRIVATE "${requires}")
  zef_pc_path(ZEF_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/install/library.pc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/package/${name}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/${name}.pc DESTINATION ${_pcdir} COMPONENT dev)
endfunction()

zef_install_package(vekman vekman_runtime TARGETS vekman vekman_testmode)
zef_install_pkgconfig(vekman "ZEF cabinet I/O library: JVS bus, inputs, outputs, card reader" "" "")
zef_install_pkgconfig(vekman_testmode "ZEF cabinet I/O library, test-mode variant"
                      "-DVEKMAN_TESTMODE" "")
if(TARGET vetra)
  zef_install_package(vetra vetra_runtime TARGETS vetra vetra_testmode)
  # libvetra imports libvekman: a static link would need it named too.
  zef_install_pkgconfig(vetra "ZEF cabinet service library: attestation, news, lobby, card road" "" "vekman")
  zef_install_pkgconfig(vetra_testmode "ZEF cabinet service library, test-mode build (attestation and news)"
                        "" "")
  if(NOT WIN32)
    # libvetra.so.1 finds libvekman.so.1 beside itself wherever the tree lies.
    set_target_properties(vetra PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endif()

# The stand-ins of the game module and the engine's libraries that libvetra
# imports (libgamecab.so, libplatstr.so, libdedicated.so), for building and
# running a program against libvetra before the game exists, and for
# cabinet-sim, which plays the game as well as the cabinet.  A game links
# and ships its own.  They lie in a folder of their own, which the loader
# does not search, so nothing picks them up in place of the game's: a
# program asks for them by name, through the CMake package
# zef_game_standins (the imported target zef::game_standins links all
# three; zef::gamecab, zef::platstr and zef::dedicated one each) or through
# zef-game-standins.pc, whose link flags also record the folder in the
# program (-rpath), so it runs with nothing set.  Their headers are not
# installed: vetra.h is what a program includes.  Not on Windows, where
# the SDK folder leaves the game's DLLs to the game.
if(TARGET gamecab AND NOT WIN32)
  set(ZEF_STANDINS_LIBDIR ${CMAKE_INSTALL_LIBDIR}/zef-game-standins)
  zef_install_package(zef_game_standins game_standins FILES_COMPONENT game_standins
                      LIBDIR ${ZEF_STANDINS_LIBDIR} TARGETS gamecab platstr dedicated)
  zef_pc_path(ZEF_PC_LIBDIR "${ZEF_STANDINS_LIBDIR}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/install/zef-game-standins.pc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/package/zef-game-standins.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/zef-game-standins.pc DESTINATION ${_pcdir}
          COMPONENT game_standins)
endif()

if(WIN32)
  # The module-definition files the DLLs' exports were made from, beside
  # their import libraries, with a note on making a Visual C++ import
  # library from them.
  foreach(_lib IN LISTS _zef_libraries)
    get_target_property(_bin ${_lib} BINARY_DIR)
    install(FILES ${_bin}/${_lib}.def DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  endforeach()
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(ZEF_LIB_MACHINE x64)
  else()
    set(ZEF_LIB_MACHINE x86)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/install/VISUAL-CPP.txt.in
                 ${CMAKE_CURRENT_BINARY_DIR}/package/VISUAL-CPP.txt @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/VISUAL-CPP.txt DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT dev)
endif()

# The cabinet tools a technician or the cabinet's start-up runs, on every
# OS: the stick calibration (which finds libvekman through its RPATH, the
# DLL beside it on Windows), the launcher of the boot script and the error
# screen.
install(TARGETS ZEFJOYCFG vetra_launcher haltscreen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
# The technician's check of a cabinet's port, chain and operator host (the
# Linux packages; the Windows SDK folder keeps the cabinet's own programs).
if(NOT WIN32)
  install(TARGETS cabinet-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

# The console hook library a technician brings into the game process:
# LIBDIR/libprowl.so, or bin/prowl.dll on Windows, with no headers or
# package files, since nothing links it (nor its import library: it
# exports nothing).
if(TARGET prowl)
  install(TARGETS prowl
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT tools
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT tools EXCLUDE_FROM_ALL)
endif()

# The programs a user runs (Linux only: they need the simulated service or a
# pseudo-terminal).
if(TARGET cabinet-sim)
  install(TARGETS cabinet-sim operator-service jvs-board RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
  # cabinet-sim plays the game as well as the cabinet, so it loads the game
  # module and the engine's string library: the stand-ins above, found
  # through its RUNPATH.
  if(IS_ABSOLUTE "${ZEF_STANDINS_LIBDIR}")
    set(_rel "${ZEF_STANDINS_LIBDIR}")
  elseif(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set(_rel "${CMAKE_INSTALL_PREFIX}/${ZEF_STANDINS_LIBDIR}")
  else()
    file(RELATIVE_PATH _rel /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${ZEF_STANDINS_LIBDIR})
    set(_rel "$ORIGIN/${_rel}")
  endif()
  set_target_properties(cabinet-sim PROPERTIES INSTALL_RPATH "${_rel}")
endif()

# Each Debian package's documents in share/doc/<package>/, as Debian
# policy has them: the README and the changelog compressed (gzip -9n: no
# name, no time stamp, so the same sources give the same bytes), the
# copyright file as it is.  Not in the Windows SDK folder.
if(NOT WIN32)
  set(_docs ${CMAKE_CURRENT_BINARY_DIR}/package/doc)
  find_program(ZEF_GZIP gzip)
  if(ZEF_GZIP)
    add_custom_command(
      OUTPUT ${_docs}/README.md.gz ${_docs}/changelog.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_docs}
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${_docs}/README.md
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${_docs}/changelog
      COMMAND ${ZEF_GZIP} -9nf ${_docs}/README.md ${_docs}/changelog
      DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
      COMMENT "Compressing README and changelog for share/doc"
      VERBATIM)
    add_custom_target(zef_package_docs ALL DEPENDS ${_docs}/README.md.gz ${_docs}/changelog.gz)
    set(_doc_files ${_docs}/README.md.gz ${_docs}/changelog.gz)
  else()
    configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${_docs}/changelog COPYONLY)
    set(_doc_files ${PROJECT_SOURCE_DIR}/README.md ${_docs}/changelog)
  endif()
  set(_components vekman_runtime dev tools)
  if(TARGET vetra)
    list(APPEND _components vetra_runtime)
  endif()
  if(DEFINED ZEF_STANDINS_LIBDIR)
    list(APPEND _components game_standins)
  endif()
  if(TARGET cabinet-sim)
    list(APPEND _components sim)
  endif()
  foreach(_c IN LISTS _components)
    install(FILES ${_doc_files} ${PROJECT_SOURCE_DIR}/cmake/install/copyright
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZEF_PACKAGE_${_c}} COMPONENT ${_c})
  endforeach()
endif()

# The programs' manual pages (man/, section 1) in share/man/man1/, each in
# its program's package, compressed as Debian policy has them (gzip -9n).
# Not in the Windows SDK folder.
if(NOT WIN32)
  set(_man_pages ZEFJOYCFG:tools vetra_launcher:tools haltscreen:tools cabinet-check:tools)
  if(TARGET cabinet-sim)
    list(APPEND _man_pages cabinet-sim:sim operator-service:sim jvs-board:sim)
  endif()
  set(_man ${CMAKE_CURRENT_BINARY_DIR}/package/man)
  foreach(_page IN LISTS _man_pages)
    string(REPLACE ":" ";" _page "${_page}")
    list(GET _page 0 _program)
    list(GET _page 1 _component)
    if(ZEF_GZIP)
      add_custom_command(
        OUTPUT ${_man}/${_program}.1.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_man}
        COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/${_program}.1 ${_man}/${_program}.1
        COMMAND ${ZEF_GZIP} -9nf ${_man}/${_program}.1
        DEPENDS ${PROJECT_SOURCE_DIR}/man/${_program}.1
        COMMENT "Compressing the manual page ${_program}(1)"
        VERBATIM)
      list(APPEND _man_files ${_man}/${_program}.1.gz)
      install(FILES ${_man}/${_program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${_component})
    else()
      install(FILES ${PROJECT_SOURCE_DIR}/man/${_program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
              COMPONENT ${_component})
    endif()
  endforeach()
  if(_man_files)
    add_custom_target(zef_man_pages ALL DEPENDS ${_man_files})
  endif()
endif()
