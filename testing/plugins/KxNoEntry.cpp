// kx_noentry: a library that loads but exports neither "VSTPluginMain" nor "main".
int kxNoEntryMarker() { return 0; }
