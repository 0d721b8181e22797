# The version is written once, as the project version in CMakeLists.txt;
# the headers take it from there. The files that cannot (the npm package,
# the man pages, the README's examples) must say the same: every match of
# each pattern below gives the version, and each pattern matches.
# usage: cmake -DROOT=<source dir> -DVERSION=<x.y.z> -P version_check.cmake
set(checks
  "js/package.json|\"version\": \"([0-9.]+)\""
  "js/package-lock.json|\"name\": \"quorl\",[ \r\n]*\"version\": \"([0-9.]+)\""
  "doc/quorl.1|\"quorl ([0-9.]+)\""
  "doc/quorl.1|prints the version, ([0-9.]+)[.]"
  "doc/quorl-batch.1|\"quorl ([0-9.]+)\""
  "README.md|quorl_version[^0-9A-Za-z_\n]+([0-9]+[.][0-9]+[.][0-9]+)"
  "README.md|print the version [(]([0-9.]+)[)]"
  "README.md|quorl-([0-9]+[.][0-9]+[.][0-9]+)[.]tgz")
set(failed 0)
foreach(check IN LISTS checks)
  string(FIND "${check}" "|" bar)
  string(SUBSTRING "${check}" 0 ${bar} file)
  math(EXPR from "${bar} + 1")
  string(SUBSTRING "${check}" ${from} -1 pattern)
  file(READ "${ROOT}/${file}" text)
  # A ";" would split the matches, which are a CMake list.
  string(REPLACE ";" "," text "${text}")
  string(REGEX MATCHALL "${pattern}" matches "${text}")
  if(NOT matches)
    message(SEND_ERROR "${file}: no match for ${pattern}")
    set(failed 1)
  endif()
  foreach(m IN LISTS matches)
    string(REGEX REPLACE "^.*${pattern}.*$" "\\1" found "${m}")
    if(NOT found STREQUAL VERSION)
      message(SEND_ERROR "${file}: \"${m}\" names ${found}, not ${VERSION}")
      set(failed 1)
    endif()
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "the version ${VERSION} of CMakeLists.txt is not "
                      "written alike everywhere")
endif()
