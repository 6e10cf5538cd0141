// Source of the shared precompiled header target for the tests.
