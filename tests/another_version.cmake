# Builds the project as if its project() command named the version
# QUELLBROOK_ANOTHER_VERSION, to show that the version is set in one place only:
#
#     cmake -S . -B build-other -DCMAKE_PROJECT_Quellbrook_INCLUDE=tests/another_version.cmake
#           -DQUELLBROOK_ANOTHER_VERSION=2.10.7
#
# CMake includes this file at the end of the project() command; calling project() once
# more sets every version variable that a changed version would set.
if(NOT DEFINED quellbrook_another_version_applied)
  set(quellbrook_another_version_applied TRUE)
  if(NOT QUELLBROOK_ANOTHER_VERSION)
    message(FATAL_ERROR "set QUELLBROOK_ANOTHER_VERSION to the version to build with")
  endif()
  project(Quellbrook VERSION ${QUELLBROOK_ANOTHER_VERSION} LANGUAGES CXX)
endif()
