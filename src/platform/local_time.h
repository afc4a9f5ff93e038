#pragma once
// The wall-clock time of the machine's own time zone.

namespace orvanel::platform {

// Calendar fields as people read them: month 1..12, day 1..31.
struct CalendarTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// The local time now.
CalendarTime LocalTimeNow();

}  // namespace orvanel::platform
