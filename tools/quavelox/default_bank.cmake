# The default General MIDI bank: the build imports Debian's timgm6mb-soundfont with the tool
# into share/quavelox/bank of the build tree, where the engine looks beside its module, and
# cmake --install copies it (cmake/packaging.cmake). The fuzz build has no use for it.
set(QUAVELOX_DEFAULT_FONT /usr/share/sounds/sf2/TimGM6mb.sf2 CACHE FILEPATH
  "SoundFont imported as the default bank")
set(QUAVELOX_DEFAULT_BANK_DIR ${PROJECT_BINARY_DIR}/share/quavelox/bank)
if(QUAVELOX_FUZZ)
  return()
endif()
if(NOT EXISTS ${QUAVELOX_DEFAULT_FONT})
  message(WARNING "No ${QUAVELOX_DEFAULT_FONT} (package timgm6mb-soundfont, see scripts/setup): "
    "the build has no default bank")
  return()
endif()
add_custom_command(
  OUTPUT ${QUAVELOX_DEFAULT_BANK_DIR}/DLSTable.DAT ${QUAVELOX_DEFAULT_BANK_DIR}/DLSWave.dat
  COMMAND quavelox_cli import ${QUAVELOX_DEFAULT_FONT} -o ${QUAVELOX_DEFAULT_BANK_DIR} --quiet
    --no-warnings
  DEPENDS quavelox_cli ${QUAVELOX_DEFAULT_FONT}
  COMMENT "Importing the default bank from ${QUAVELOX_DEFAULT_FONT}"
  VERBATIM)
add_custom_target(default_bank ALL
  DEPENDS ${QUAVELOX_DEFAULT_BANK_DIR}/DLSTable.DAT ${QUAVELOX_DEFAULT_BANK_DIR}/DLSWave.dat)
