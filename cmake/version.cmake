# QEL_VERSION: the version the service reports (qel_kvor -version).
#
# Taken from `git describe --tags --always --dirty` when the project is configured, or "0.0.0-unknown"
# outside a git checkout. A package build passes its own with -DQEL_VERSION=<version>; that value is kept
# in the cache and wins. Only the qel_kvor executable's main.cpp sees it (src/app/CMakeLists.txt), so a
# new version rebuilds one file.
if(NOT QEL_VERSION)
  set(QEL_VERSION "0.0.0-unknown")
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" describe --tags --always --dirty
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE qel_git_version
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET
      RESULT_VARIABLE qel_git_result)
    if(qel_git_result EQUAL 0 AND NOT qel_git_version STREQUAL "")
      set(QEL_VERSION "${qel_git_version}")
    endif()
  endif()
endif()
if(NOT QEL_VERSION MATCHES "^[A-Za-z0-9._+~:-]+$")
  message(FATAL_ERROR "QEL_VERSION \"${QEL_VERSION}\" holds characters a version does not have")
endif()
message(STATUS "qel_kvor version ${QEL_VERSION}")
