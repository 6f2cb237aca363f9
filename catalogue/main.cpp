// titlar: builds LIST.ZU2 and LIST.TXT in the current working folder.
#include "catalogue/catalogue.h"

int main(int argc, char** argv) { return catalogue_main(argc, argv); }
