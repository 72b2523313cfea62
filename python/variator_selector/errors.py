"""The one failure every selector operation raises."""


class SelectorError(Exception):
    """A bad parameter, a file that breaks the contract, or a select function
    that returned something the variator cannot take. The message names the
    file, keyword or identity at fault."""


def quoted(word):
    """A word wrapped in single quotes, for messages that name a value."""
    return "'" + word + "'"
