# Takes the ten build strings of the tree being built and writes them into OUTPUT from
# TEMPLATE (build_strings.cc.in). The build runs it on every build, so that a commit, an edit
# or a new build time reaches the program without configuring again; OUTPUT is rewritten
# only when its text changes, so that an unchanged text rebuilds nothing.
#   cmake -DSOURCE_DIR=... -DTEMPLATE=... -DOUTPUT=... [-DPROJECT_VERSION=...]
#         [-DGIT_EXECUTABLE=...] -P build_strings.cmake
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
# A tree without a release tag (a checkout of a branch, a source archive) is the project's
# own version, the one its package carries: "v" and the version of project(). In a checkout
# the commits after it are those since that version was set, so that a build between two
# releases still names how far it is from the last one; a real tag, when there is one, wins.
set(version_commit "")
if(BUILD_TAG STREQUAL "" AND NOT PROJECT_VERSION STREQUAL "")
  set(BUILD_TAG "v${PROJECT_VERSION}")
  vantrel_git(version_commit log -1 --format=%H "-G^project\\(vantrel VERSION " --
              CMakeLists.txt)
endif()
if(NOT BUILD_HASH STREQUAL "")
  # Without a tag the count is taken from the commit itself, which is zero commits away.
  set(BUILD_POST_TAG_COMMITS "0")
  if(NOT version_commit STREQUAL "")
    vantrel_git(BUILD_POST_TAG_COMMITS rev-list --count "${version_commit}..HEAD")
  elseif(NOT BUILD_TAG STREQUAL "v${PROJECT_VERSION}" OR PROJECT_VERSION STREQUAL "")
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

# In a checkout, a build of the same commit, tree state and sources as the last one keeps
# that build's time, so that its strings, and so the program, stay as they are: a build with
# nothing changed compiles and links nothing. The sources are those of the tracked files, as
# git's diff against the commit shows them.
if(NOT BUILD_HASH STREQUAL "")
  set(sources_digest "")
  if(BUILD_DIRTY STREQUAL "1")
    vantrel_git(diff_text diff --no-ext-diff --binary HEAD)
    string(SHA256 sources_digest "${diff_text}")
  endif()
  string(SHA256 fingerprint "${BUILD_SOURCE_CONTROL}|${BUILD_TAG}|${BUILD_HASH}|\
${BUILD_POST_TAG_COMMITS}|${BUILD_DIRTY}|${sources_digest}|$ENV{SOURCE_DATE_EPOCH}|\
${BUILD_USER}|${BUILD_SUDO_USER}|${BUILD_HOST}")
  set(stamp "${OUTPUT}.stamp")
  set(same FALSE)
  if(EXISTS "${stamp}" AND EXISTS "${OUTPUT}")
    file(STRINGS "${stamp}" last LIMIT_COUNT 1)
    if(last MATCHES "^${fingerprint} ([0-9]+)$")
      set(BUILD_TIME "${CMAKE_MATCH_1}")
      set(same TRUE)
    endif()
  endif()
  if(NOT same)
    file(WRITE "${stamp}.new" "${fingerprint} ${BUILD_TIME}\n")
    file(RENAME "${stamp}.new" "${stamp}")
  endif()
endif()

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
