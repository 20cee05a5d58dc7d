#include "app/startup.h"

int main(int argc, char** argv) { return telvir::app::RunStation(argc, argv); }
