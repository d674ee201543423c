# The two commands: `make demo` and `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)

.PHONY: all setup build demo test test-release test-debug test-tsan fuzz clean format

all: build

setup:
	./scripts/setup

build: setup
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

demo: build
	./scripts/demo

test: setup
	./scripts/test

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h' '*.c')

clean:
	rm -rf build build-debug build-tsan build-fuzz
