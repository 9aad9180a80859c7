# Checks the includes of the game's layers (run as a script: cmake -P).
#
#   cmake -DROOT=<src/game> -DFILES="<file>;<file>..." [-DSTAMP=<file>] -P CheckLayers.cmake
#
# Every file is judged by where it lies below ROOT:
#   model/...           the shapes screens and services share: includes only
#                       game/model/, and no thread, lock or file stream
#   play/...            the play rules: includes only game/play/ and game/model/
#   services/...        includes game/model/, game/play/ and game/services/;
#                       never a screen or the root
#   screens/common/...  and screens/screen.*: game/model/, game/play/, the
#                       shared screen headers
#   screens/<name>/...  the same plus its own folder; never another screen,
#                       a service's implementation or the root
#   anything else       the root (Game, the screen table, the wiring): free
# A file outside ROOT (the other libraries) includes nothing of game/, except
# the program itself (app/ beside ROOT), which starts a Game through
# game/game.h but never opens its state (game/game_parts.h: the root's
# wiring, tests and benchmarks only). Only src/platform includes SDL. Any breach is listed and fails the build.
cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED ROOT OR NOT DEFINED FILES)
  message(FATAL_ERROR "CheckLayers: ROOT and FILES are required")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
get_filename_component(_app "${ROOT}/../app" ABSOLUTE)

set(_breaches "")

function(_allowed rel inc out)
  # rel: the including file below ROOT ("" when outside); inc: the include.
  set(ok FALSE)
  if(rel STREQUAL "")
    if(NOT inc MATCHES "^game/")
      set(ok TRUE)
    elseif(_in_app AND NOT inc STREQUAL "game/game_parts.h")
      set(ok TRUE)
    endif()
  elseif(NOT inc MATCHES "^game/")
    set(ok TRUE)
  elseif(rel MATCHES "^model/")
    if(inc MATCHES "^game/model/")
      set(ok TRUE)
    endif()
  elseif(rel MATCHES "^play/")
    if(inc MATCHES "^game/(play|model)/")
      set(ok TRUE)
    endif()
  elseif(rel MATCHES "^services/")
    if(inc MATCHES "^game/(model|play|services)/")
      set(ok TRUE)
    endif()
  elseif(rel MATCHES "^screens/common/" OR rel MATCHES "^screens/[^/]+$")
    if(inc MATCHES "^game/(model|play|screens/common)/" OR inc STREQUAL "game/screens/screen.h")
      set(ok TRUE)
    endif()
  elseif(rel MATCHES "^screens/([^/]+)/")
    set(own "${CMAKE_MATCH_1}")
    if(inc MATCHES "^game/(model|play|screens/common)/" OR inc STREQUAL "game/screens/screen.h"
       OR inc MATCHES "^game/screens/${own}/")
      set(ok TRUE)
    endif()
  else()
    set(ok TRUE)  # the root
  endif()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

foreach(f IN LISTS FILES)
  get_filename_component(abs "${f}" ABSOLUTE)
  string(FIND "${abs}" "${ROOT}/" at)
  if(at EQUAL 0)
    file(RELATIVE_PATH rel "${ROOT}" "${abs}")
  else()
    set(rel "")
  endif()
  set(_in_app FALSE)
  string(FIND "${abs}" "${_app}/" at_app)
  if(at_app EQUAL 0)
    set(_in_app TRUE)
  endif()
  file(STRINGS "${abs}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(inc "${CMAKE_MATCH_1}")
      _allowed("${rel}" "${inc}" ok)
      if(NOT ok)
        list(APPEND _breaches "${abs}: includes \"${inc}\"")
      endif()
    elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
      set(inc "${CMAKE_MATCH_1}")
      if(inc MATCHES "^SDL" AND NOT abs MATCHES "/src/platform/")
        list(APPEND _breaches "${abs}: includes <${inc}> (SDL belongs to src/platform)")
      endif()
      if(rel MATCHES "^model/" AND inc MATCHES "^(thread|mutex|shared_mutex|condition_variable|future|fstream|stop_token)$")
        list(APPEND _breaches "${abs}: includes <${inc}> (the model has no threads, locks or file streams)")
      endif()
    endif()
  endforeach()
endforeach()

if(_breaches)
  list(JOIN _breaches "\n  " text)
  message(FATAL_ERROR "Layer breach (see src/game/README.md):\n  ${text}")
endif()
if(DEFINED STAMP)
  file(WRITE "${STAMP}" "")
endif()
