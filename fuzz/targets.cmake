# The fuzz targets: fuzz/fuzz-<name>.cpp each, with its corpus in
# fuzz/corpus/<name>/. A new target is added to this list alone: the fuzz
# build (fuzz/CMakeLists.txt), its bounded run (fuzz/run-ci.sh) and the
# corpus replay of the main build (tests/reliability.cmake) all take it.
set(TESSIK_FUZZ_TARGETS module support objects rules check trace)
