// The target that compiles the Qt headers the suites share (tests/CMakeLists.txt).
