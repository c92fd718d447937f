// A library whose name marks it as the engine's menu module but which
// exports no interface factory.
extern "C" __attribute__((visibility("default"))) int MenuShellSim_WithoutFactory() { return 1; }
