# Writes OUT, the header holding the line olm --version prints: the project's
# version, and the commit when the sources are a git checkout (or COMMIT names
# one, as a package build from a copy of the tree does).  Run at every build,
# it rewrites OUT only when the line changes, so that an unchanged checkout
# rebuilds nothing.  Without git, or outside a checkout, the line is the
# version alone.
if(NOT COMMIT AND EXISTS "${SOURCE_DIR}/.git")
  find_program(GIT git)
  if(GIT)
    execute_process(COMMAND ${GIT} -C "${SOURCE_DIR}" rev-parse --short HEAD
      OUTPUT_VARIABLE COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
      RESULT_VARIABLE failed)
    if(failed)
      set(COMMIT "")
    endif()
  endif()
endif()
set(line "olm ${VERSION}")
if(COMMIT)
  string(APPEND line " (commit ${COMMIT})")
endif()
set(text "// Written by the build (cmake/version.cmake); not kept in the sources.
#pragma once

// What olm --version prints.
constexpr const char OLM_VERSION_LINE[] = \"${line}\\n\";
")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
