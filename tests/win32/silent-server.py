#!/usr/bin/python3
"""A sound server that never answers: it listens on a Unix socket, takes every connection and
never reads from it or writes to it. Runs until it is killed. Usage: silent-server.py SOCKET"""
import os
import socket
import sys

path = sys.argv[1]
if os.path.exists(path):
    os.unlink(path)
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(path)
listener.listen(16)
held = []  # kept open, so the clients wait for an answer instead of seeing the socket close
while True:
    connection, _ = listener.accept()
    held.append(connection)
