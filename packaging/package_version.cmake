# The Debian package's version, taken when the package is made rather than when the project
# was configured, so that every build of a new commit gets a version that sorts above the one
# before: the project's version where the commit is the one that set it (or the tree is no
# checkout), otherwise "<version>+git<N>.<hash>", N being the commits since that one. The
# count is the one the program's own version text shows ("v0.1.0-<hash>+<N>"), and Debian
# compares it as a number, so 0.1.0 < 0.1.0+git9.<hash> < 0.1.0+git10.<hash>.
#
# vantrel_package_version(SOURCE_DIR PROJECT_VERSION GIT OUT_VERSION OUT_COUNT OUT_HASH OUT_DATE)
# sets OUT_VERSION, and for a snapshot OUT_COUNT, OUT_HASH (seven hex digits) and OUT_DATE
# (the commit's date as a changelog writes it); those three are empty for the version itself.
function(vantrel_package_version source_dir project_version git out_version out_count out_hash
         out_date)
  set(${out_version} "${project_version}" PARENT_SCOPE)
  set(${out_count} "" PARENT_SCOPE)
  set(${out_hash} "" PARENT_SCOPE)
  set(${out_date} "" PARENT_SCOPE)
  if(NOT git OR NOT EXISTS "${git}")
    return()
  endif()
  # Only the top of a work tree of its own: a source archive unpacked inside some other
  # repository must not take that repository's history.
  execute_process(COMMAND "${git}" rev-parse --show-toplevel WORKING_DIRECTORY "${source_dir}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE top ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    return()
  endif()
  file(REAL_PATH "${top}" top_real)
  file(REAL_PATH "${source_dir}" source_real)
  if(NOT top_real STREQUAL source_real)
    return()
  endif()
  execute_process(COMMAND "${git}" --no-optional-locks log -1 --format=%H
                          "-G^project\\(vantrel VERSION " -- CMakeLists.txt
                  WORKING_DIRECTORY "${source_dir}" RESULT_VARIABLE rc OUTPUT_VARIABLE set_at
                  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR set_at STREQUAL "")
    return()
  endif()
  execute_process(COMMAND "${git}" --no-optional-locks rev-list --count "${set_at}..HEAD"
                  WORKING_DIRECTORY "${source_dir}" RESULT_VARIABLE rc OUTPUT_VARIABLE count
                  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR NOT count MATCHES "^[0-9]+$" OR count EQUAL 0)
    return()
  endif()
  # The date as `date -R` writes it, in English whatever the locale.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C "${git}" --no-optional-locks log -1
                          "--date=format:%a, %d %b %Y %H:%M:%S %z" "--format=%h %cd" --abbrev=7
                          HEAD
                  WORKING_DIRECTORY "${source_dir}" RESULT_VARIABLE rc OUTPUT_VARIABLE head
                  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR NOT head MATCHES "^([0-9a-f]+) (.+)$")
    return()
  endif()
  set(${out_version} "${project_version}+git${count}.${CMAKE_MATCH_1}" PARENT_SCOPE)
  set(${out_count} "${count}" PARENT_SCOPE)
  set(${out_hash} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  set(${out_date} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()

# vantrel_write_changelog(TEMPLATE OUTPUT SOURCE_DIR PROJECT_VERSION GIT MAINTAINER): the
# changelog of the package, the configured TEMPLATE with, for a snapshot, an entry of its
# version on top, so that the newest entry always names the package's version.
function(vantrel_write_changelog template output source_dir project_version git maintainer)
  vantrel_package_version("${source_dir}" "${project_version}" "${git}" version count hash date)
  file(READ "${template}" text)
  if(NOT count STREQUAL "")
    set(text "vantrel (${version}) unstable; urgency=medium

  * Snapshot of commit ${hash}, ${count} commits after version ${project_version}.

 -- ${maintainer}  ${date}

${text}")
  endif()
  # Written aside and renamed, so that two installs at once never read half a file.
  string(RANDOM LENGTH 12 tag)
  file(WRITE "${output}.${tag}" "${text}")
  file(RENAME "${output}.${tag}" "${output}")
endfunction()
