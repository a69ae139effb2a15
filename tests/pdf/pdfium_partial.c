/* A library named like PDFium that lacks most of its functions: the loader must pass it over. */
void FPDF_InitLibrary(void) {}
void FPDF_DestroyLibrary(void) {}
