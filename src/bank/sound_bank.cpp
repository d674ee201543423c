/*
 * Defines the single shared soundBank, whose pointers and counts start empty.
 */
#include "bank/sound_bank.h"

SoundBank soundBank;
