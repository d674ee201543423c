/*
 * Defines the echo state with null histories, with which MasterMix writes nothing.
 */
#include "mix/echo_line.h"

EchoLine echoLine;
