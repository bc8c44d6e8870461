# OpenImageIO as one imported target, from its pkg-config file. Its CMake
# package is not used: Debian's names include folders of optional packages
# (OpenCV) whether they are installed or not, and loads Imath's, which reports
# at every configure that Imath's Python module (another package) is missing.
if(NOT TARGET OpenImageIO::OpenImageIO)
  find_package(PkgConfig REQUIRED)
  # OpenImageIO's headers include Imath's.
  pkg_check_modules(FX_OPENIMAGEIO REQUIRED IMPORTED_TARGET GLOBAL OpenImageIO Imath)
  add_library(OpenImageIO::OpenImageIO INTERFACE IMPORTED GLOBAL)
  target_link_libraries(OpenImageIO::OpenImageIO INTERFACE PkgConfig::FX_OPENIMAGEIO)
endif()
