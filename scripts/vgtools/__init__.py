"""What the project's Python programs share: the scripts (lookup,
serve-cluster), the benchmark drivers and the test drivers. One module per
concern, each imported by name (the scripts find the package beside them;
tests and benchmarks get scripts/ on PYTHONPATH from CTest and scripts/bench*):

  signals     signals that end a program through its with blocks
  processes   processes in sessions of their own, stopped by id from one place
  listening   free loopback ports, a server's start line, the start deadline
  servers     lyricsd, tinyproxy and nginx started and stopped
  wine        Windows paths for Wine and a Wine program's environment
  vghost      what vghost says: its escaped output and its exit statuses
  library     lyrics beside and into a music folder's audio files: the texts,
              the jobs for vgtags write and the merge of its results

Standard library only (Python 3.11)."""
