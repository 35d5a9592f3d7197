# The Debian package (`make deb`): the filter, rashost, the header and
# pkg-config file, the gdk-pixbuf loader and its thumbnailer entry, all of
# this build's install rules.  Configure with CMAKE_INSTALL_PREFIX=/usr, so
# that the library directory is Debian's multiarch one and the module lies
# in gdk-pixbuf's module directory.  Installing the package triggers
# gdk-pixbuf's own update of its loaders cache (the trigger of
# libgdk-pixbuf-2.0-0 on that directory), so it needs no scripts of its own.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zavov-ras)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "zavov_ras")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Sun raster filter zavov_ras.so, rashost and a gdk-pixbuf loader")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "The Sun raster file-format filter, the rashost converter, the filter's header
 and pkg-config file, and a gdk-pixbuf loader with its thumbnailer entry, so that
 GTK programs (the image viewer, file choosers, thumbnails) show .ras files.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "zavov_ras developers <zavov-ras@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
include(CPack)
