# OpenImageIO's imported target, usable as it is: Debian's config names include
# folders of optional packages (OpenCV) whether they are installed or not, and
# CMake refuses a target with a missing include folder, so drop those.
if(NOT TARGET OpenImageIO::OpenImageIO)
  find_package(OpenImageIO CONFIG REQUIRED)
endif()
get_target_property(fx_oiio_includes OpenImageIO::OpenImageIO INTERFACE_INCLUDE_DIRECTORIES)
if(fx_oiio_includes)
  set(fx_oiio_existing_includes)
  foreach(dir IN LISTS fx_oiio_includes)
    if(EXISTS "${dir}" OR dir MATCHES "^\\$<")
      list(APPEND fx_oiio_existing_includes "${dir}")
    endif()
  endforeach()
  set_target_properties(OpenImageIO::OpenImageIO PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${fx_oiio_existing_includes}"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "")
endif()
