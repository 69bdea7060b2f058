# Takes the ten build strings of the tree being built and writes them into OUTPUT from
# TEMPLATE (build_strings.cc.in). The build runs it on every build, so that a commit, an edit
# or a new build time reaches the program without configuring again; OUTPUT is rewritten
# only when its text changes, so that an unchanged text rebuilds nothing.
#   cmake -DSOURCE_DIR=... -DTEMPLATE=... -DOUTPUT=... [-DGIT_EXECUTABLE=...] -P build_strings.cmake
# SOURCE_DATE_EPOCH, when set, is the build time (reproducible builds).
cmake_minimum_required(VERSION 3.25)
foreach(arg SOURCE_DIR TEMPLATE OUTPUT)
  if(NOT DEFINED ${arg})
    message(FATAL_ERROR "build_strings.cmake: ${arg} is not set")
  endif()
endforeach()
if(NOT GIT_EXECUTABLE OR NOT EXISTS "${GIT_EXECUTABLE}")
  # git may have been installed since the project was configured.
  find_program(found_git git)
  set(GIT_EXECUTABLE "${found_git}")
endif()

# Runs git in the source tree; `out` is left empty when git fails. --no-optional-locks keeps
# git from refreshing the index: a build only reads the tree, even while someone else works
# in it.
function(vantrel_git out)
  set(${out} "" PARENT_SCOPE)
  if(NOT is_checkout)
    return()
  endif()
  execute_process(COMMAND "${GIT_EXECUTABLE}" --no-optional-locks ${ARGN}
                  WORKING_DIRECTORY "${SOURCE_DIR}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0)
    set(${out} "${text}" PARENT_SCOPE)
  endif()
endfunction()

# The tree counts as a checkout only when it is the top of a work tree itself: a source
# archive unpacked inside some other repository must not take that repository's identity.
set(is_checkout FALSE)
if(GIT_EXECUTABLE)
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel
                  WORKING_DIRECTORY "${SOURCE_DIR}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE top ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0)
    file(REAL_PATH "${top}" top_real)
    file(REAL_PATH "${SOURCE_DIR}" src_real)
    if(top_real STREQUAL src_real)
      set(is_checkout TRUE)
    endif()
  endif()
endif()

set(BUILD_SOURCE_CONTROL "git")
vantrel_git(BUILD_TAG describe --tags --abbrev=0)
vantrel_git(BUILD_HASH rev-parse HEAD)
vantrel_git(BUILD_SHORT_HASH rev-parse --short=7 HEAD)
set(BUILD_POST_TAG_COMMITS "")
set(BUILD_DIRTY "")
if(NOT BUILD_HASH STREQUAL "")
  # Without a tag the count is taken from the commit itself, which is zero commits away.
  set(BUILD_POST_TAG_COMMITS "0")
  if(NOT BUILD_TAG STREQUAL "")
    vantrel_git(BUILD_POST_TAG_COMMITS rev-list --count "${BUILD_TAG}..HEAD")
  endif()
  # Changes to tracked files make the tree dirty; untracked files do not.
  execute_process(COMMAND "${GIT_EXECUTABLE}" --no-optional-locks status --porcelain
                          --untracked-files=no
                  WORKING_DIRECTORY "${SOURCE_DIR}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE status_text ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0)
    if(status_text STREQUAL "")
      set(BUILD_DIRTY "0")
    else()
      set(BUILD_DIRTY "1")
    endif()
  endif()
endif()

# Honours SOURCE_DATE_EPOCH.
string(TIMESTAMP BUILD_TIME "%s" UTC)

set(BUILD_USER "$ENV{USER}")
if(BUILD_USER STREQUAL "")
  execute_process(COMMAND id -un RESULT_VARIABLE rc OUTPUT_VARIABLE BUILD_USER ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    set(BUILD_USER "")
  endif()
endif()
set(BUILD_SUDO_USER "$ENV{SUDO_USER}")
cmake_host_system_information(RESULT BUILD_HOST QUERY HOSTNAME)

# The strings go into C++ string literals.
foreach(var BUILD_SOURCE_CONTROL BUILD_TAG BUILD_HASH BUILD_SHORT_HASH BUILD_POST_TAG_COMMITS
            BUILD_DIRTY BUILD_TIME BUILD_USER BUILD_SUDO_USER BUILD_HOST)
  string(REPLACE "\\" "\\\\" text "${${var}}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${var}_LITERAL "\"${text}\"")
endforeach()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
