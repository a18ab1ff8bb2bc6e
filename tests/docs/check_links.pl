#!/usr/bin/env perl
# Checks the links of Markdown pages: every [text](target) and image outside
# code leads to a file or folder of the source tree, and its #anchor to a
# heading of that page (as GitHub makes anchors of headings). Web addresses
# are not fetched. Also every `path` in code spans that names a file of one
# of the source folders exists, so that a page does not point at a file
# that moved; a file that the page itself has the reader make is named
# in a "<!-- fixture: PATH -->" or "<!-- new file: PATH -->" line of it.
#
#   check_links.pl SOURCE_DIR PAGE...   (pages relative to SOURCE_DIR or absolute)
use strict;
use warnings;
use File::Basename qw(dirname);
use File::Spec;

my ($root, @pages) = @ARGV;
my %anchors;
my $errors = 0;

sub slurp {
    my ($file) = @_;
    open(my $in, '<', $file) or return undef;
    local $/;
    return <$in>;
}

# The page's lines outside fenced code, each with its number.
sub prose_lines {
    my ($text) = @_;
    my (@lines, $fence);
    my $n = 0;
    for my $line (split /\n/, $text) {
        $n++;
        if ($line =~ /^\s*```/) {
            $fence = !$fence;
            next;
        }
        push @lines, [$n, $line] unless $fence;
    }
    return @lines;
}

sub anchors_of {
    my ($file) = @_;
    return $anchors{$file} if $anchors{$file};
    my %seen;
    my $text = slurp($file) // '';
    for my $entry (prose_lines($text)) {
        next unless $entry->[1] =~ /^#{1,6}\s+(.*?)\s*#*\s*$/;
        my $slug = lc $1;
        $slug =~ s/\[([^\]]*)\]\([^)]*\)/$1/g;
        $slug =~ s/[^\w\- ]//g;
        $slug =~ s/ /-/g;
        my $count = $seen{$slug}++;
        $seen{"$slug-$count"} = 1 if $count;
    }
    $anchors{$file} = \%seen;
    return \%seen;
}

my $source_folders = join '|', qw(app bench cartridge cli cmake core dat device dist docs eeprom
    emulator firmware flash mapper platform reads runner scripts tests tools ui);

for my $page (@pages) {
    my $path = File::Spec->rel2abs($page, $root);
    my $text = slurp($path);
    my $name = File::Spec->abs2rel($path, $root);
    unless (defined $text) {
        print "check_links: $name cannot be read\n";
        $errors++;
        next;
    }
    my %made = map { $_ => 1 } $text =~ /<!-- (?:fixture|new file): (\S+) -->/g;
    for my $entry (prose_lines($text)) {
        my ($n, $line) = @$entry;
        (my $prose = $line) =~ s/`[^`]*`//g;
        while ($prose =~ /\]\(([^)\s]+)(?:\s+"[^"]*")?\)/g) {
            my $target = $1;
            next if $target =~ m{^(https?|mailto):};
            my ($file, $anchor) = $target =~ /^([^#]*)(?:#(.*))?$/;
            my $resolved = $file eq '' ? $path : File::Spec->rel2abs($file, dirname($path));
            if (!-e $resolved) {
                print "check_links: $name:$n: $target leads to nothing\n";
                $errors++;
                next;
            }
            if (defined $anchor && $anchor ne '' && !anchors_of($resolved)->{$anchor}) {
                print "check_links: $name:$n: $target: no heading makes #$anchor\n";
                $errors++;
            }
        }
        while ($line =~ /`((?:$source_folders)\/[A-Za-z0-9_.\/-]+)`/g) {
            my $file = $1;
            # Made by the build, or a pattern for a file of the reader's.
            next if $file =~ /[A-Z]{3,}|\*|\.\.\./;
            next if grep { $file eq $_ } keys %made;
            next if -e File::Spec->catfile($root, $file);
            print "check_links: $name:$n: `$file` names no file of the source tree\n";
            $errors++;
        }
    }
}
exit($errors ? 1 : 0);
