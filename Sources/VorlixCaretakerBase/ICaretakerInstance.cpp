/*
 * Gives the abstract interface its virtual destructor, defined out of line.
 */
#include "ICaretakerInstance.h"

ICaretakerInstance::~ICaretakerInstance() = default;
