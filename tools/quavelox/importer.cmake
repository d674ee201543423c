# The SoundFont importer reads fonts with libgig and converts rates with libsoxr.
pkg_check_modules(GIG REQUIRED IMPORTED_TARGET gig)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
target_link_libraries(quavelox_tool PUBLIC PkgConfig::GIG PkgConfig::SOXR)
