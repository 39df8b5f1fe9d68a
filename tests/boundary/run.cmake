# tests of the start entry point and of the module's lifetime
