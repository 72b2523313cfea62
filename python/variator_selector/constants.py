"""The protocol's numbers, the twin of the C++ headers in protocol/ (the states
of the state file, the limits and the trace header), under the same names in
capitals. A test reads the headers and holds every name here to them, so that
a value changed on one side only fails it."""

# What a reader makes of a state file that holds no number; never written.
STATE_UNREADABLE = -1
STATE_INITIALIZE = 0
STATE_INITIALIZED = 1
STATE_VARY = 2
STATE_VARIED = 3
STATE_END = 4
STATE_ENDED = 5
STATE_SELECTOR_AFTER_END = 6
STATE_STOP = 7
STATE_RESET = 8
STATE_RESET_DONE = 9
STATE_SELECTOR_AFTER_RESET = 10
STATE_RESTART = 11
STATE_LOWEST = STATE_INITIALIZE
STATE_HIGHEST = STATE_RESTART

POLL_SECONDS_LOWEST = 0.001
POLL_SECONDS_HIGHEST = 3600
TIMEOUT_SECONDS_DEFAULT = 600
MESSAGE_WORD_LIMIT = 64

TRACE_HEADER = "run,generation,archive_size,front_points,hypervolume,elapsed_s"
