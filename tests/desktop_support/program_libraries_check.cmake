# Run by ctest: the program maps none of the image stack when it starts. libvips and what
# it links (SVG, PDF, OpenEXR, HDF5, ...) are about 10 MiB of resident pages, and come only
# through the image module, loaded when a picture must be decoded.
#   cmake -DPROGRAM=<quilvane-desktop> -P program_libraries_check.cmake
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE libraries RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ldd could not read ${PROGRAM}")
endif()
foreach(library IN ITEMS libvips librsvg libpoppler libOpenEXR libhdf5 libgsf libmatio)
  string(FIND "${libraries}" "${library}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${PROGRAM} links ${library} at start:\n${libraries}")
  endif()
endforeach()
message(STATUS "${PROGRAM} starts without the image stack")
