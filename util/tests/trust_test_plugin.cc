// A library for the plug-in loader's tests: it answers the name it was built with, so that a
// test tells which of two libraries the loader gave it.
extern "C" const char* trust_test_plugin_name() { return TRUST_TEST_PLUGIN_NAME; }
