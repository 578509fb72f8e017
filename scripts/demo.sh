#!/usr/bin/env bash
# The demonstration arrives with the plug-in; until then this says so.
echo "The demonstration of the whole system arrives with the host plug-in; nothing to show yet."
