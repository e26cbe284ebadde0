/* A library of ISA-L's name without its functions: first on the library path, it
   makes the program inflate gzip data with zlib where ISA-L is installed. */
int heatloom_isal_absent = 0;
