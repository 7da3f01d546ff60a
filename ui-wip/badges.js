
// Achievements by id: emoji, English name, English description. The focus page
// and the pop-up notices both show them, and i18n.js is the script both load.
const BADGES = {
  first_hour: ["⏱️", "First hour", "Track your first hour"],
  hours_10: ["🌱", "10 hours", "10 hours of work"],
  hours_100: ["🌳", "100 hours", "100 hours of work"],
  hours_500: ["🏔️", "500 hours", "500 hours of work"],
  goal_first: ["🎯", "Goal reached", "Reach your daily goal"],
  streak_3: ["🔥", "3-day streak", "Goal 3 days in a row"],
  streak_7: ["⚡", "7-day streak", "Goal 7 days in a row"],
  streak_30: ["👑", "30-day streak", "Goal 30 days in a row"],
  early_bird: ["🌅", "Early bird", "Start work before 7 am"],
  night_owl: ["🦉", "Night owl", "Work after 11 pm"],
  deep_work: ["🧠", "Deep work", "2 hours without a break"],
  pomo_10: ["🍅", "10 Pomodoros", "Finish 10 focus blocks"],
  pomo_50: ["🏆", "50 Pomodoros", "Finish 50 focus blocks"],
  focused_day: ["💎", "Focused day", "80%+ activity on a 2-hour day"],
};
