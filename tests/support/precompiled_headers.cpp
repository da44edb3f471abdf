// Owner of the tests' shared precompiled header; it holds no tests.
