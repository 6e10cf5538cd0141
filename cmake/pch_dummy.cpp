// The one source of the objects libraries that make the shared precompiled
// headers (cmake/RdHelpers.cmake, tests/CMakeLists.txt); it compiles to nothing.
