"""The selector's side of the variator's file protocol, and selectors built on it.

A selector is one function, select(archive, offspring, mu, capacity), handed to
protocol.main; see protocol.py. The modules other than deap_* use the standard
library only.
"""
