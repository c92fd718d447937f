# The library folder of the install tree.  On Debian and its derivatives the
# shared libraries, their package files and .pc files go into the multiarch
# folder, lib/x86_64-linux-gnu (lib/<CMAKE_LIBRARY_ARCHITECTURE>), for every
# prefix: the .deb packages (which install into /usr) and a tree unpacked
# under /opt/zef then have one layout, and a 32-bit build beside a 64-bit
# one does not overwrite it.  GNUInstallDirs picks that folder itself only
# for the prefix /usr, and a build folder configured once keeps its first
# choice in the cache; so the plain "lib" it picks for other prefixes is
# replaced here.  ZEF_MULTIARCH_LIBDIR=OFF keeps GNUInstallDirs' choice (or
# the CMAKE_INSTALL_LIBDIR given); Windows builds always use lib/.
option(ZEF_MULTIARCH_LIBDIR "Install the libraries into lib/<multiarch> (Debian's layout) whatever the prefix" ON)
if(ZEF_MULTIARCH_LIBDIR AND NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE AND CMAKE_INSTALL_LIBDIR STREQUAL "lib")
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
  set(CMAKE_INSTALL_FULL_LIBDIR "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
endif()
