# Draws the screenshots the AppStream metadata names (run as a script:
# cmake -DLOOK=... -DLOOK_MENUS=... -DOUT=... -P screenshots.cmake). The look
# programs draw the real Game's screens on the software renderer, without a
# window; this keeps three of their frames under the names the metadata uses.
set(frames ${OUT}/frames)
file(REMOVE_RECURSE ${frames})
set(ENV{SDL_VIDEODRIVER} dummy)
set(ENV{SDL_AUDIODRIVER} dummy)
set(ENV{SDL_RENDER_DRIVER} software)
foreach(program IN ITEMS ${LOOK} ${LOOK_MENUS})
  execute_process(COMMAND ${program} ${frames} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE log)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${program} failed (${rc}):\n${log}")
  endif()
endforeach()
foreach(pair IN ITEMS "playing_1280.png:playing.png" "select_expanded_1280x720.png:song-select.png"
                      "main_menu_720.png:main-menu.png")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  file(COPY_FILE ${frames}/${from} ${OUT}/${to})
endforeach()
file(REMOVE_RECURSE ${frames})
