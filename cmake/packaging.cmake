# Debian packages (cpack -G DEB in the build directory, or make package):
#   vantor         the programs and their manual pages
#   libvantor-dev  libvantor.a, its headers and its CMake package
#   vantor-mpi     cecalc-mpi, cescan-mpi and their pages, where the MPI build is on
# Each package gathers the install components below by name, so that a
# program added later lands in one without a change here.

# a program without an install rule of its own is still shipped; a second
# rule for the same file only copies it twice
foreach(program cescan cescan-mpi)
  if(TARGET ${program})
    if(program MATCHES "mpi")
      install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT mpi_programs)
    else()
      install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
    endif()
  endif()
endforeach()

# Python and R install themselves with their own tools, never from a .deb
get_cmake_property(vantor_components COMPONENTS)
set(CPACK_COMPONENTS_ALL)
foreach(component ${vantor_components})
  if(component STREQUAL "python")
    continue()
  elseif(component MATCHES "mpi")
    set(group mpi)
  elseif(component STREQUAL "library" OR component STREQUAL "vantor_headers")
    set(group dev)
  else()
    set(group main)
  endif()
  string(TOUPPER "${component}" upper)
  set(CPACK_COMPONENT_${upper}_GROUP ${group})
  list(APPEND CPACK_COMPONENTS_ALL ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantor)
set(CPACK_PACKAGE_VENDOR "vantor developers")
set(CPACK_PACKAGE_CONTACT "vantor developers <vantor-dev@users.noreply.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_MAIN_PACKAGE_NAME vantor)
set(CPACK_DEBIAN_MAIN_DESCRIPTION
  "gene co-expression and mutual-information scores of expression tables
micalc computes the normalised mutual information of every pair of genes of
a tab-separated expression table; cecalc computes their pairwise-complete
correlation (Pearson, Spearman or the biweight midcorrelation) on a pool of
threads and writes the linked pairs and the rows of every linked gene;
cescan fits the scale-free model at every soft-threshold power and counts
the links of every hard threshold, to choose the network.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvantor-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# the CMake package looks for zlib's headers and library (find_dependency)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "zlib1g-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "static library and headers of the vantor programs
The reader, the scores and the thread pool behind micalc and cecalc, as
libvantor.a with its headers and a CMake package (find_package(vantor),
target vantor::vantor).")

set(CPACK_DEBIAN_MPI_PACKAGE_NAME vantor-mpi)
# shlibdeps brings Open MPI's libraries; mpirun itself is in openmpi-bin
set(CPACK_DEBIAN_MPI_PACKAGE_DEPENDS "openmpi-bin")
set(CPACK_DEBIAN_MPI_DESCRIPTION
  "cecalc and cescan over the processes of an MPI job
cecalc-mpi computes the same links and kept rows as cecalc, and cescan-mpi
the same scan as cescan, with the rows of the correlation shared among the
processes of an Open MPI job on one or several machines.")

include(CPack)
