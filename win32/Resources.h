#pragma once

// Resource identifiers shared by corvella.rc and the program.
#define IDI_CORVELLA 1
