# The floor of a job: the requests an untimed run of it made, made again
# with nothing around them. perl bench/replay.pl REQUESTS BLOCKS DIR
# REQUESTS is the emulator's --log-requests file of that run and BLOCKS its
# --record file: each read at its offset and of its length, on a file kept
# open as the job runner keeps DUMP.ROM; each command file made, written in
# one piece, synced and closed, as the device takes it.
use strict;
use IO::Handle;
my ($requests, $blocks, $dir) = @ARGV;
open(my $log, '<', $requests) or die "$requests: $!";
open(my $record, '<:raw', $blocks) or die "$blocks: $!";
my %kept;
while (my $line = <$log>) {
    my ($what, $file, $offset, $length) = split ' ', $line;
    if ($what eq 'READ') {
        my $handle = $kept{$file} //= do {
            open(my $h, '<:raw', "$dir/$file") or die "$file: $!";
            $h;
        };
        sysseek($handle, hex($offset), 0) or die "seek $file: $!";
        my $got = sysread($handle, my $bytes, $length);
        defined $got or die "read $file: $!";
    } else {
        sysread($record, my $bytes, $length) == $length or die "the record ends early";
        open(my $command, '>:raw', "$dir/$file") or die "$file: $!";
        syswrite($command, $bytes) == $length or die "write $file: $!";
        $command->sync or die "sync $file: $!";
        close($command) or die "close $file: $!";
    }
}
