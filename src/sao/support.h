// Small routines the driver uses on the preface.
#pragma once
#include <cstdint>
#include <string>

namespace vorn {

// Digit value of a preface character: its byte value minus that of '0', unchecked
// (a blank gives -16, 'A' gives 17).
int32_t CHAR_NUM(char c);

// Rewrite an old-style preface into the 77-character style "FE": the old preface moves up by
// 19 positions and positions 1..19 take "FE" and the time. A digit that does not fit its
// column is written as '*'. PREFAC must hold at least 77 characters.
void PREFCONV(std::string& PREFAC, int16_t IYEAR4, int16_t IDAY, int16_t IMONTH, int16_t IDMON,
              int16_t IHR, int16_t MINU, int16_t ISEC);

}  // namespace vorn
