// SPDX-License-Identifier: Apache-2.0
/* Preloaded into kelvo by the end-to-end tests: the 2-second pause between attempts returns at
   once, so retry cases do not cost six seconds each. */
unsigned int sleep(unsigned int seconds)
{
    (void)seconds;
    return 0;
}
