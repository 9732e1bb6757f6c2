#pragma once
// Resource numbers of the Windows executables (velmor.rc) and of the test
// programs that draw the main window.
#define VELMOR_IDI_APP 1
// The toolbar pictures, PNG files as they are (RCDATA): active, then inactive.
#define VELMOR_IDR_IA_OPEN 101
#define VELMOR_IDR_IA_PROG 102
#define VELMOR_IDR_IA_TEST 103
#define VELMOR_IDR_IA_REST 104
#define VELMOR_IDR_IA_STOP 105
#define VELMOR_IDR_II_OPEN 111
#define VELMOR_IDR_II_PROG 112
#define VELMOR_IDR_II_TEST 113
#define VELMOR_IDR_II_REST 114
#define VELMOR_IDR_II_STOP 115
