#The WAV writer of `render` uses libsndfile.
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
    target_link_libraries(quavelox_tool PUBLIC PkgConfig::SNDFILE)
